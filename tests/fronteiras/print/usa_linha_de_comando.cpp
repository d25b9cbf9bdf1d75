#include "cli/opcoes_impressao.h"
