#include "kube/runtime/cache/informer.h"
