#pragma once
// What a server tells its owner.

#include <memory>
#include <string>

class Connection;
class Server;

class ServerDelegate {
public:
    virtual ~ServerDelegate() = default;
    // The service is visible on the network under the server's registered name.
    virtual void serverDidPublish() = 0;
    // Publishing failed; the server has been torn down.
    virtual void serverFailed(const std::shared_ptr<Server>& server, const std::string& reason) = 0;
    // An incoming connection was accepted and its streams are opening; the delegate takes it over.
    virtual void handleNewConnection(const std::shared_ptr<Connection>& connection) = 0;
};
