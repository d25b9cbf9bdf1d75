#include "cli/comandos.h"
