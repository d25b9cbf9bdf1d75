#include "print/impressao.h"
