// Subcommands over EFD ICMS/IPI files: import into the fiscal database, and reconcile the book's
// assessment with the declared one. argv[0] is the subcommand's name, options follow; each
// returns the process exit code.
#pragma once

int ComandoImportarEFD(int argc, char** argv);
int ComandoConciliar(int argc, char** argv);
