// The typed API values of package admissionv1beta1 (generated from kube/api/model/admissionv1beta1.api).
#pragma once

#include "kube/api/gen/admissionv1beta1.h"
