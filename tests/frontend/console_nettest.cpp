// Chat typed into the console reaches a server peer on 127.0.0.1 as a
// reliable message of subtype 19, and "/sendfile" sends its command there.

#include <gtest/gtest.h>

#include <string>

#include "core/fs_fixture.h"
#include "core/msg.h"
#include "core/ui.h"
#include "frontend/console.h"
#include "race/net_client.h"
#include "race/net_reliable.h"
#include "support/net_peer.h"

namespace {

// Static time that reliable() moves on by a second per try. SetUp does not set it back, so it only
// runs forward from one test to the next.
double test_now = 1000.0;
double test_clock()
{
    return test_now;
}

class ConsoleNet : public testing::Test {
protected:
    NetPeer peer;

    void SetUp() override
    {
        ASSERT_GE(peer.fd, 0);
        net_disconnect(0);
        net_set_clock(test_clock);
        msg_clear();
        con_reset();
        fixed_files_ok = 1;
        net_client.connect_password = nullptr;
        clock_seconds = 50.0;
        menu_keys.enter = 0x101c;
    }
    void TearDown() override
    {
        net_disconnect(0);
        net_set_clock(nullptr);
        menu_keys = MenuKeyCodes{};
        clock_seconds = 0.0;
    }
    // Plays both ends of the handshake: the tick sends the client's 13-byte packet of type 0, the
    // peer answers with an accept, and the pump has to read that answer. Tests call it before they
    // expect a reliable message to arrive.
    void accepted()
    {
        net_connect(peer.address().c_str());
        net_client_tick();
        ASSERT_EQ(peer.receive_type(0).size(), 13u);
        peer.send(net_pkt_accept(3, 0x12345678, 6));
        ASSERT_TRUE(net_pump_client());
    }
    // The next reliable message of the subtype the client sends; the
    // others are acknowledged and passed over.
    std::string reliable(int subtype)
    {
        // The queue is worked one head at a time, so a message behind others shows up only after
        // those are acknowledged. Bytes 9 to 12 hold the number to acknowledge, byte 13 the
        // subtype, and the text starts at 14. A shorter packet, or none, ends the search with an
        // empty string.
        for (int tries = 0; tries < 8; tries++) {
            test_now += 1.0;
            net_send_reliable_head();
            std::string p = peer.receive_type(17);
            if (p.size() < 14)
                return "";
            peer.send(net_pkt_ack(net_get_u32(p, 9)));
            net_pump_client();
            if ((unsigned char)p[13] == subtype)
                return p.substr(14);
        }
        return "";
    }
};

TEST_F(ConsoleNet, ChatArrivesAsAReliableMessage)
{
    accepted();
    for (const char *c = "hello from the console"; *c; c++)
        con_key((unsigned char)*c);
    con_key(menu_keys.enter);
    EXPECT_STREQ(con_state.console_field.text, "");
    EXPECT_EQ(reliable(NET_MSG_CHAT), "hello from the console");
}

TEST_F(ConsoleNet, SendfileQueuesItsCommand)
{
    FsFolders folders("console-net-sendfile");
    FsFolders::put(folders.home + "outgoing/track.zip", "zip");
    accepted();
    EXPECT_EQ(con_execute("/sendfile track.zip"), 1);
    // The message is the bare command word; the file name is not part of it.
    EXPECT_EQ(reliable(NET_MSG_COMMAND), "sendfile");
    EXPECT_NE(net_client.transfer_file, nullptr);
}

}  // namespace
