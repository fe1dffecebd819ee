/*
 * Opens a listening socket, announces its port as a service and hands accepted connections to the
 * delegate. The order is fixed: createServer() sets port_, which publishService() then advertises.
 * A true result from start() means that publication was requested; its outcome arrives through the
 * netServiceDid... callbacks, and a failure there takes down both socket and service.
 */
#include "app/networking/Server.h"

#include "app/networking/Connection.h"
#include "app/networking/NetworkConfig.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"
#include "platform/net/ListeningSocket.h"
#include "platform/runloop/RunLoop.h"

#include <unistd.h>

std::shared_ptr<Server> Server::create() { return std::make_shared<Server>(Key{}); }

Server::~Server() {
    platform::Log::writeFormat("dealloc <Server: %p>", static_cast<const void*>(this));
    if (netService_) {
        netService_->setDelegate({});
        netService_->stop();
    }
    if (listeningSocket_) listeningSocket_->invalidate();
}

bool Server::start() {
    auto self = shared_from_this();
    if (!createServer()) return false;
    if (!publishService()) {
        // Without a publication the socket is taken down too, so a failed start leaves nothing
        // listening.
        terminateServer();
        return false;
    }
    return true;
}

void Server::stop() {
    terminateServer();
    unpublishService();
}

bool Server::createServer() {
    // The server owns the socket and the socket holds this callback, so a strong reference here
    // would form a cycle. Once the server is gone nobody else would own the accepted descriptor,
    // hence the close.
    std::weak_ptr<Server> weak = weak_from_this();
    listeningSocket_ = platform::ListeningSocket::create([weak](int nativeSocket) {
        if (auto self = weak.lock()) self->handleNewNativeSocket(nativeSocket);
        else ::close(nativeSocket);
    });
    if (!listeningSocket_) return false;
    listeningSocket_->setReuseAddress(true);
    if (!listeningSocket_->bindAny(0)) {
        listeningSocket_->invalidate();
        listeningSocket_.reset();
        return false;
    }
    // Port 0 in the bind lets the system choose, so the actual number can only be read back
    // afterwards.
    port_ = listeningSocket_->port();
    listeningSocket_->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::kCommonModes);
    return true;
}

void Server::terminateServer() {
    if (!listeningSocket_) return;
    listeningSocket_->invalidate();
    listeningSocket_.reset();
}

bool Server::publishService() {
    const std::string name = platform::UUID().string();
    auto& config = NetworkConfig::shared();
    netService_ = platform::NetService::create(config.domain(), config.type(), name, port_);
    if (!netService_) return false;
    netService_->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::kCommonModes);
    // Set before publish() so that no outcome is reported while there is no delegate.
    netService_->setDelegate(weak_from_this());
    netService_->publish();
    return true;
}

void Server::unpublishService() {
    if (!netService_) return;
    netService_->stop();
    netService_->removeFromRunLoop(platform::RunLoop::current(), platform::RunLoop::kCommonModes);
    netService_->setDelegate({});
    netService_.reset();
}

void Server::handleNewNativeSocket(int nativeSocket) {
    auto self = shared_from_this();
    auto connection = Connection::createWithNativeSocketHandle(nativeSocket);
    if (!connection) {
        ::close(nativeSocket);
        return;
    }
    // The delegate sees only connections that started. The reference here ends with this method,
    // so a delegate that wants the connection must keep its own.
    if (connection->connect()) {
        if (auto delegate = delegate_.lock()) delegate->handleNewConnection(connection);
    } else {
        connection->close();
    }
}

void Server::netServiceDidPublish(platform::NetService& service) {
    auto self = shared_from_this();
    registeredName_ = service.name();
    if (auto delegate = delegate_.lock()) delegate->serverDidPublish();
}

void Server::netServiceDidNotPublish(platform::NetService& service, const platform::NetServiceError& error) {
    // A report from a service that has since been replaced, say by a stop() and a new start(),
    // must not tear down the current one.
    if (&service != netService_.get()) return;
    auto self = shared_from_this();
    platform::Log::write("service did not publish: " + error.reason);
    // Both are taken down before the delegate is told, so it finds the server stopped and can call
    // start() from within the callback.
    terminateServer();
    unpublishService();
    if (auto delegate = delegate_.lock()) delegate->serverFailed(self, kPublishFailedReason);
}
