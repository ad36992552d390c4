// The typed API values of package admissionv1 (generated from kube/api/model/admissionv1.api).
#pragma once

#include "kube/api/gen/admissionv1.h"
