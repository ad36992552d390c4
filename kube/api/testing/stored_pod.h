// What the API server makes of a new pod, for tests of change detection: the pod it would store
// and hand back when a client creates one with this spec. It follows the server's own steps:
//   - the JSON round trip through storage, which loses empty lists and maps;
//   - the defaults of the core/v1 Pod (restart and DNS policy, grace period, scheduler, image
//     pull policy, termination message, port protocol, probe timings, HTTP scheme, volume file
//     modes, field-reference API versions, token expiry, requests taken from limits, ...);
//   - the admission plugins of a default cluster: the service account with its projected token
//     volume mounted into every container, and the not-ready/unreachable tolerations;
//   - the scheduler's node, when the spec names none.
// Entries the server adds to lists go after the user's, as on a real server.
#pragma once

#include "kube/api/corev1.h"

namespace kube::api::testing {

corev1::Pod StoredPod(const corev1::PodSpec& spec);

// Makes a generated spec one the API server stores without rewriting what it says (as opposed
// to completing what it leaves out): values the server replaces on create are made to agree
// with what it would store (the deprecated serviceAccount follows serviceAccountName).
void MakeStorable(corev1::PodSpec& spec);

// Makes every empty list and map of value null, at any depth, as a JSON round trip through the
// API server's storage does.
template <typename T>
void DropEmpty(T& value);

}  // namespace kube::api::testing

#include "kube/api/testing/internal/drop_empty.h"  // IWYU pragma: export
