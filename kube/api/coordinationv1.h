// The typed API values of package coordinationv1 (generated from kube/api/model/coordinationv1.api).
#pragma once

#include "kube/api/gen/coordinationv1.h"
