// The typed API values of package corev1 (generated from kube/api/model/corev1.api).
#pragma once

#include "kube/api/gen/corev1.h"
