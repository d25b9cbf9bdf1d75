#include "web/servidor.h"
