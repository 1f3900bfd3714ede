// What the tests with the engine in the test process share: a home of its own for the store,
// the substitute service behind the recording proxy with the engine's facade pointed at the
// proxy, the test's own client, and the engine's exception reports, printed at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevServer.h"
#include "ServiceSupport.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHMainQueue.h"
#include "platform/core/FHTemporaryHome.h"

namespace e2e {

class EngineE2ETest : public ::testing::Test {
 protected:
  EngineE2ETest() {
    serviceOptions.passwordHashCost = devserver::PasswordHashCost::Minimum;
    serviceOptions.threads = 8;
  }

  FHTemporaryHome home;  // made before the store opens, gone after everything else
  // How the service is set up; a test changes it before SetUp.
  devserver::Options serviceOptions;

  void SetUp() override {
    server = std::make_unique<devserver::DevServer>(serviceOptions);
    const int port = server->start();
    proxy = std::make_unique<RecordingProxy>(port);
    client = std::make_unique<ServiceClient>(port);
    setenv("kFHAPIEnvironmentLocalURL", proxy->url().c_str(), 1);
    FHAppConfig::setProduct("Quillo", "1.0", "e2e", "https://quillo.example/get");
    FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
    FHAPI::shared().setExceptionLogger([this](const FHException& e) {
      std::lock_guard lock(reportsMutex);
      reports.push_back(e.name + " (" + e.reason + ")");
    });
  }

  // A call the proxy still holds when the test ends is dropped: nothing more reaches the
  // service.
  void TearDown() override {
    if (proxy) proxy->dropHeld();
    FHAPI::shared().cancelAllRequests();
    FHRunLoop::runFor(0.05);
    proxy.reset();
    if (server) server->stop();
    unsetenv("kFHAPIEnvironmentLocalURL");
    FHAPI::shared().setExceptionLogger(nullptr);
    for (const auto& report : reports) std::printf("engine report: %s\n", report.c_str());
  }

  std::unique_ptr<devserver::DevServer> server;
  std::unique_ptr<RecordingProxy> proxy;  // what the engine put on the wire
  std::unique_ptr<ServiceClient> client;
  std::mutex reportsMutex;
  std::vector<std::string> reports;
};

}  // namespace e2e
