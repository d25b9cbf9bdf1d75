// Handles of live reports. The plug-in's print entry takes a 32-bit integer; instead of reading
// it as an address, the host resolves it here, so a stale or forged value finds no object.
#pragma once

#include <cstdint>

#include "host/system.h"

class KHOST_API TkReportHandles {
 public:
  // A new non-zero handle for the object (each call gives a distinct one).
  static int32_t Register(TObject* obj);
  static void Unregister(int32_t handle);
  // The object of a live handle, or null for 0, an unknown or a released handle.
  static TObject* Resolve(int32_t handle);
};
