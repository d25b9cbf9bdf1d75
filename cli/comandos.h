// The subcommands of livro-apuracao. argv[0] is the subcommand's name; each returns the exit
// code and raises ErroUso, ErroApp or Exception for main to report.
#pragma once

int ComandoDemo(int argc, char** argv);
int ComandoEstabelecimentos(int argc, char** argv);
int ComandoImprimir(int argc, char** argv);
int ComandoLote(int argc, char** argv);
int ComandoExportar(int argc, char** argv);
int ComandoCopiarBanco(int argc, char** argv);
int ComandoReimprimir(int argc, char** argv);
int ComandoTermos(int argc, char** argv);
int ComandoLivros(int argc, char** argv);
int ComandoNumeracao(int argc, char** argv);
int ComandoContadores(int argc, char** argv);
int ComandoAtualizarBanco(int argc, char** argv);
int ComandoConferir(int argc, char** argv);
int ComandoCertificados(int argc, char** argv);
