// Brings a database of an older schema version to the version this build uses.
#pragma once

#include "fiscal/banco.h"

// Migrates `banco`, found at schema version `versao` (older than kVersaoEsquema), in one write
// transaction; each step touches only what its version changed. Refuses, before writing
// anything, a database that cannot be written (read-only) or that another program holds.
// Another program that migrated it meanwhile leaves nothing to do.
void MigrarEsquema(Banco& banco, int versao);
