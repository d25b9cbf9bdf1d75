// The browser form's command: `livro-apuracao servir` serves the form over HTTP until stopped.
#pragma once

// argv[0] is "servir"; returns the exit code, raising ErroUso or ErroApp as the other commands.
int ComandoServir(int argc, char** argv);
