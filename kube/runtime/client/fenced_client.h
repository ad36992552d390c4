// A client that writes only while a fence allows it: before each write (Create, Update,
// UpdateStatus, Patch, Delete, DeleteAllOf) it asks the fence, and when the fence answers an
// error the write is not sent and that error is returned. Reads pass through unfenced.
// The manager fences its client with the leader elector, so that a replica that no longer
// knows it leads (paused past its lease) writes nothing from its stale cache.
//
//   auto c = NewFencedClient(NewCachedClient(cache, rest), [&] { return elector.CheckLeading(); });
#pragma once

#include <functional>
#include <memory>

#include "kube/runtime/client/client.h"

namespace kube::runtime {

// The empty error when a write may go out now.
using WriteFence = std::function<kelp::Error()>;

std::unique_ptr<Client> NewFencedClient(std::unique_ptr<Client> inner, WriteFence fence);

}  // namespace kube::runtime
