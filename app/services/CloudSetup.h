#pragma once
// The cloud SDK as the application uses it, configured once at start-up:
// the service domain and key pair of AppConfiguration, region us-east-1, and
// the session settings given, with the configuration's routing of the cloud
// (ServiceRouting) laid over them. Every voice message then goes through the
// default transfer manager made from that one configuration; nothing changes
// it afterwards.

#include "platform/http/URLSessionConfiguration.h"

class CloudSetup {
public:
    // Configures the SDK on the first call of the process and answers true;
    // every later call changes nothing and answers false. A malformed routing
    // is logged and leaves the SDK unconfigured (false).
    static bool configure(platform::URLSessionConfiguration session = platform::URLSessionConfiguration::defaultConfiguration());
};
