#include "support/OpenClose.h"
