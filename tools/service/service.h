// A stand-in for the cloud service, on one machine. It is a development tool and no part of the
// library: it checks no credentials and keeps nothing.
//
//   service::Service service({.relay_count = 2});
//   service.write_settings(folder / "server.json");  // points a client at it
//   service.relay().set_link(7, service::LinkSettings::both_ways({.loss_percent = 10}));
#pragma once

#include <json/value.h>

#include <filesystem>

#include "net/event_loop_thread.h"
#include "service/channel_service.h"
#include "service/compat_service.h"
#include "service/detect_service.h"
#include "service/environment.h"
#include "service/http_server.h"
#include "service/live_server.h"
#include "service/object_storage.h"
#include "service/push_url_service.h"
#include "service/relay.h"
#include "service/report_collector.h"

namespace plax::service {

// Serves, on threads of its own, from its construction to its destruction.
class Service {
 public:
  // Throws std::runtime_error for options that cannot work or a port that cannot be bound.
  explicit Service(Options options = {});
  ~Service();

  // The server-settings JSON that points a client at this service.
  const Json::Value& settings() const { return settings_; }
  // The file appears whole or not at all, so a script may wait for it. Throws std::runtime_error.
  void write_settings(const std::filesystem::path& path) const;

  HttpServer& http() { return http_; }
  Relay& relay() { return relay_; }
  ChannelService& channels() { return channels_; }
  CompatService& compat() { return compat_; }
  ObjectStorage& storage() { return storage_; }
  ReportCollector& reports() { return reports_; }
  DetectService& detect() { return detect_; }
  LiveServer& live() { return live_; }
  PushUrlService& push_urls() { return push_urls_; }

 private:
  const Options options_;
  BASE::EventLoopThread thread_{"plax-service"};
  HttpServer http_{options_.host, options_.http_port};
  Json::Value settings_;
  Environment environment_{options_, thread_.loop(), http_, settings_};

  // The parts.
  Relay relay_{environment_};
  ChannelService channels_{environment_, relay_.addresses()};
  CompatService compat_{environment_};
  ObjectStorage storage_{environment_, channels_};
  ReportCollector reports_{environment_};
  DetectService detect_{environment_};
  LiveServer live_{environment_};
  PushUrlService push_urls_{environment_};
};

}  // namespace plax::service
