// One export macro for the host runtime library. Everything else is hidden.
#pragma once

#define KHOST_API __attribute__((visibility("default")))
// Exports of a plug-in library (its entry points only).
#define KPLUGIN_API extern "C" __attribute__((visibility("default")))
