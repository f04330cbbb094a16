#include "controls/StaticDescreption.h"
