#include "lib/dictionary.h"
