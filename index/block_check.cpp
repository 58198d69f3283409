#include "index/index_int.h"
