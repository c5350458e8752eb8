/*
 * Checks ResultText, which maps result codes to fixed message texts: sample entries from across
 * the table, one text shared by three password codes, empty text for codes with no entry, and the
 * maker address appended to the messages that refer to it.
 */
#include "state/ResultCodes.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(ResultText, spot_checks_of_the_table) {
    struct Case {
        std::int32_t code;
        std::string_view text;
    } cases[] = {
        {rcNeedRegistered, "需要注册用户完成操作"},
        {-10, "连接超时"},
        {-11, "服务器无应答\r\n可能服务器已经离线\r\n也有可能服务器端没有运行"},
        {-14, "主机名称不能正确解释为ip地址"},
        {-20, "请重新设定您的连接\r\n可能服务器根本没有运行，别着急哦"},
        {-21, "登陆错误 (名称/密码)"},
        {-50, "未知的 internal 错误"},
        {-107, "没道理啊 争什么"},
        {-113, "频道人员已满，稍候排队，嘿嘿。"},
        {-121, "子频道已超限"},
        {-131, "已经有这个权限了"},
        {-143, "已注册"},
        {-1007, "需要服务器管理员,频道管理员或频道操作员完成操作"},
        {-1009, "Insufficient permission rights!"},
        {-1023, "Already channel voice"},
        {-1036, "不能撤销继承的权利"},
        {-1900, "以超出录音长度范围"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultText(c.code), c.text) << c.code;
}

// The three codes are distinct numbers (-12, -111, -142) yet all map to the same text, so each
// code needs its own table entry.
TEST(ResultText, three_wrong_password_codes_share_one_text) {
    for (std::int32_t code : {rcWrongPassword, rcWrongChannelPassword, rcRegistrationWrongPassword})
        EXPECT_EQ(ResultText(code), "密码错误") << code;
    EXPECT_EQ(rcWrongPassword, -12);
    EXPECT_EQ(rcWrongChannelPassword, -111);
    EXPECT_EQ(rcRegistrationWrongPassword, -142);
}

TEST(ResultText, codes_without_a_message_give_empty_text) {
    // Zero, positive codes and gaps inside the negative ranges all fall through to an empty string
    // rather than to a generic message.
    for (std::int32_t code : {0, -1, -2, -24, -122, -1002, -1010, -1901, 1, 1001, -2001})
        EXPECT_EQ(ResultText(code), "") << code;
}

TEST(ResultText, maker_address_follows_the_messages_that_point_to_it) {
    EXPECT_EQ(ResultText(rcServerFull),
              std::string("服务器满员，请排队稍后\n有时间请访问") + "https://quillback.example.org");
    EXPECT_EQ(ResultText(rcServerBlacklisted),
              std::string("服务器已被列入官方黑名单(banned)请查询官方网站\n中文版解决方案请访问") +
                  std::string(MakerWebAddress));
    // The address sits at the very end of the server-full text, while the timeout text does not
    // contain it at all.
    EXPECT_EQ(ResultText(rcServerFull).find(MakerWebAddress), ResultText(rcServerFull).size() - MakerWebAddress.size());
    EXPECT_EQ(ResultText(rcConnectionTimedOut).find(MakerWebAddress), std::string::npos);
}

} // namespace
} // namespace qb
