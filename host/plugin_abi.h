// The boundary between a host and a report plug-in library: two C-linkage entry points.
//   const TkReportClass* ClassDll();  the plug-in's report class
//   void Imprimir(int32_t ARep);      one print pass on the report whose handle is ARep
// Both sides are built against this runtime; a host refuses a class of another ABI version.
#pragma once

#include <cstdint>

#include "host/export.h"
#include "host/report.h"

// Raised by every change that breaks a compiled plug-in (host/README.md, "The plug-in boundary").
// 2: parameter sets and datasets hold their state behind a private implementation.
inline constexpr int kPluginAbiVersion = 2;

// The class reference of a report plug-in: constructs report objects on a given report.
struct TkReportClass {
  int AbiVersion;
  const char* ClassName;
  // The object belongs to the caller, who deletes it.
  TkrwBaseDll* (*Create)(TkrwReport* rep);
};

using TkClassDllFn = const TkReportClass*(KPLUGIN_CALL*)();
using TkImprimirFn = void(KPLUGIN_CALL*)(int32_t);
inline constexpr const char* kClassDllSymbol = "ClassDll";
inline constexpr const char* kImprimirSymbol = "Imprimir";
