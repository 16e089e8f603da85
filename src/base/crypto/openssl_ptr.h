#pragma once

#include <memory>

namespace plax {

template <auto kFree>
struct OpensslDeleter {
  void operator()(auto* object) const { kFree(object); }
};

// Owns an OpenSSL object: `OpensslPtr<BIO, BIO_free>`.
template <typename Object, auto kFree>
using OpensslPtr = std::unique_ptr<Object, OpensslDeleter<kFree>>;

}  // namespace plax
