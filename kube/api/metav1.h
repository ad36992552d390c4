// The typed API values of package metav1 (generated from kube/api/model/metav1.api).
#pragma once

#include "kube/api/gen/metav1.h"
