/*
 * Exercises the UDP socket wrapper over loopback. A bound server and a connected client exchange
 * datagrams both ways, and a receive either times out or is woken by a close from another thread.
 * A datagram sent to a closed port comes back as ECONNREFUSED. The free host:port parser and
 * resolver are checked against a table and against a name that does not resolve.
 */
#include "platform/UdpSocket.h"

#include <array>
#include <gtest/gtest.h>
#include <netdb.h>
#include <thread>

namespace qb {
namespace {

// Port 0 lets the system pick a free port, so tests never collide; the real port is read back
// through LocalAddress.
TNetAddress Loopback(std::uint16_t port = 0) {
    return *TNetAddress::FromIp("127.0.0.1", port);
}

TEST(UdpSocket, connected_client_and_bound_server_exchange_datagrams) {
    TUdpSocket server;
    server.Bind(Loopback());
    TNetAddress serverAddress = server.LocalAddress();
    ASSERT_NE(serverAddress.Port(), 0);

    TUdpSocket client;
    client.Connect(serverAddress);
    client.Send(AsBytes("hello"));

    std::array<std::uint8_t, 580> buffer{};
    std::size_t size = 0;
    TNetAddress from;
    ASSERT_EQ(server.Receive(buffer, size, from, 2000), TUdpSocket::TReceiveResult::Datagram);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), size), "hello");
    // The client was never bound: its connect chose the local address, and the server must see
    // exactly that address as the sender.
    EXPECT_EQ(from, client.LocalAddress());

    server.SendTo(AsBytes("world!"), from);
    ASSERT_EQ(client.Receive(buffer, size, from, 2000), TUdpSocket::TReceiveResult::Datagram);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(from, serverAddress);
}

TEST(UdpSocket, receive_times_out_and_close_wakes_a_blocked_receive) {
    TUdpSocket socket;
    socket.Bind(Loopback());
    std::array<std::uint8_t, 64> buffer{};
    std::size_t size = 0;
    TNetAddress from;
    // Ten milliseconds on an idle socket must answer Timeout; the -1 below waits without limit, so
    // only the close can end it.
    EXPECT_EQ(socket.Receive(buffer, size, from, 10), TUdpSocket::TReceiveResult::Timeout);
    std::thread closer([&] {
        // Most likely the receive below is blocked by now; nothing shows that it is, and closing first must
        // answer Closed as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        socket.Close();
    });
    EXPECT_EQ(socket.Receive(buffer, size, from, -1), TUdpSocket::TReceiveResult::Closed);
    closer.join();
}

TEST(UdpSocket, refused_port_is_reported_on_a_connected_socket) {
    TUdpSocket probe;
    probe.Bind(Loopback());
    TNetAddress closed = probe.LocalAddress();
    // Closing frees the port, so a datagram sent there draws a refusal that a connected UDP socket
    // reports on a later call.
    probe.Close(); // nobody listens there now
    TUdpSocket client;
    client.Connect(closed);
    client.Send(AsBytes("x"));
    std::array<std::uint8_t, 16> buffer{};
    std::size_t size = 0;
    TNetAddress from;
    // The refusal may surface on the receive or on the next send; either throwing passes, and
    // reaching the end of the block fails.
    try {
        client.Receive(buffer, size, from, 1000);
        client.Send(AsBytes("x"));
        ADD_FAILURE() << "no error";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
    }
}

TEST(UdpSocket, host_and_port_parsing) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"example.org:9000", true, "example.org", 9000},
        {"example.org", true, "example.org", 8767},
        {"[::1]:8768", true, "::1", 8768},
        {"::1", true, "::1", 8767},
        {"host:0", false, "", 0},
        {"host:70000", false, "", 0},
        {"host:", false, "", 0},
        {":80", false, "", 0},
        {"host:8x", false, "", 0},
        {"[::1", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        std::uint16_t port = 0;
        // A missing port takes the default 8767, a bare IPv6 address is taken whole as the host,
        // and brackets are stripped; port 0, ports above 65535, empty parts, stray characters and
        // an unclosed bracket are refused.
        EXPECT_EQ(SplitHostPort(c.text, host, port, 8767), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(UdpSocket, resolving_numeric_and_unknown_names) {
    int error = 0;
    auto address = ResolveUdp("127.0.0.1", 8767, error);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->ToString(), "127.0.0.1:8767");
    EXPECT_FALSE(ResolveUdp("no-such-host.invalid", 8767, error).has_value());
    // Which of the three getaddrinfo errors comes back depends on the resolver and the network, so
    // any of them passes.
    EXPECT_TRUE(error == EAI_NONAME || error == EAI_AGAIN || error == EAI_FAIL) << error;
}

} // namespace
} // namespace qb
