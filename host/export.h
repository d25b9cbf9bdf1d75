// One export macro per shared library of ours. Everything else is hidden.
#pragma once

// The host runtime (libkhost): its symbols are exported while it is built and imported by the
// programs and plug-ins that use it (on ELF both are default visibility).
#if defined(_WIN32)
#if defined(KHOST_BUILDING)
#define KHOST_API __declspec(dllexport)
#else
#define KHOST_API __declspec(dllimport)
#endif
#else
#define KHOST_API __attribute__((visibility("default")))
#endif

// A plug-in library's entry points: exported only from the library being built; a host that
// declares them for its own use sees plain C declarations.
#if defined(KPLUGIN_BUILDING)
#if defined(_WIN32)
#define KPLUGIN_API extern "C" __declspec(dllexport)
#else
#define KPLUGIN_API extern "C" __attribute__((visibility("default")))
#endif
#else
#define KPLUGIN_API extern "C"
#endif

// The calling convention of a plug-in's entry points. On 32-bit Windows it is the system's own,
// stdcall, the one every Windows host language declares imports with (the callee pops its
// argument); the library exports the names undecorated. Other targets have a single convention.
#if defined(_WIN32) && defined(__i386__)
#define KPLUGIN_CALL __stdcall
#else
#define KPLUGIN_CALL
#endif
