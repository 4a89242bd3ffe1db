#include "velmora/limits.hpp"
