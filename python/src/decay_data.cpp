#include "classes.hpp"
namespace velmora::py {
bool add_decay_data(PyObject*) { return true; }
}
