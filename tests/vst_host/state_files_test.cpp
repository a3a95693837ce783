// The plug-in state files and the small objects a VST 3 plug-in receives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/temp_env.h"
#include "vst_host/host/state_files.h"
#include "vst_host/vst3/host_objects.h"

namespace {

namespace fs = std::filesystem;
using namespace vst_host;

TEST(StateFileBytes, Vst2LayoutTable) {
    using namespace std::string_literals;
    // After the magic come a kind byte, the program as four little-endian bytes (-1 is ff ff ff
    // ff) and the raw chunk. The literal is split because a hex escape would otherwise swallow the
    // "ab".
    EXPECT_EQ(encode_vst2_state(-1, "ab"s, {}),
              "VLV2\x01\xff\xff\xff\xff"
              "ab"s);
    // Without a chunk the kind byte is 2, and the program is followed by a parameter count and the
    // floats: 1.0 is 00 00 80 3f, -0.5 is 00 00 00 bf. The s suffix keeps the zero bytes.
    EXPECT_EQ(encode_vst2_state(2, std::nullopt, {1.0f, -0.5f}),
              "VLV2\x02\x02\x00\x00\x00\x02\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\xbf"s);
    // 4 magic + 1 kind + 4 program + 4 count = 13 bytes, even with no parameters.
    EXPECT_EQ(encode_vst2_state(0, std::nullopt, {}).size(), 13u);
    // Six bytes hold one whole float; the two left over are dropped.
    EXPECT_EQ(le_f32_values("\x00\x00\x80\x3f\x00\x00"s), std::vector<float>{1.0f});
}

TEST(StateFileBytes, Vst3LayoutTable) {
    using namespace std::string_literals;
    EXPECT_EQ(encode_vst3_state("", ""), "VLV3\0\0\0\0\0\0\0\0"s);
    // Each part is preceded by its own four-byte little-endian length, so an empty part still
    // takes four bytes.
    EXPECT_EQ(encode_vst3_state("abc", "z"), "VLV3\x03\0\0\0abc\x01\0\0\0z"s);
}

class StateFiles : public testsupport::TempEnvTest {};

TEST_F(StateFiles, ReadingTreatsMissingAndFoldersAsNoState) {
    // The outer dereference takes the successful result, the inner optional is empty: having no
    // state is not an error.
    EXPECT_FALSE(*read_state_file(std::nullopt));
    EXPECT_FALSE(*read_state_file(env.root() / "missing.state"));
    EXPECT_FALSE(*read_state_file(env.root()));
    testsupport::write_text(env.root() / "a.state", "VLV2x");
    EXPECT_EQ(**read_state_file(env.root() / "a.state"), "VLV2x");
}

TEST_F(StateFiles, SavingGoesThroughATemporaryFileAndKeepsTheOldOneOnFailure) {
    const auto path = env.root() / "rec.video-vst-3.state";
    testsupport::write_text(path, "old");
    // A folder under the temporary name makes the write fail before the target is touched, so the
    // old text must survive.
    fs::create_directories(env.root() / "rec.video-vst-3.state.part");  // the temporary name is taken
    const auto failed = write_file_replacing(path, "new");
    EXPECT_FALSE(failed);
    EXPECT_EQ(testsupport::read_text(path), "old");
    fs::remove(env.root() / "rec.video-vst-3.state.part");
    EXPECT_TRUE(write_file_replacing(path, "new"));
    EXPECT_EQ(testsupport::read_text(path), "new");
    EXPECT_FALSE(fs::exists(env.root() / "rec.video-vst-3.state.part"));
}

TEST(MemoryStream, ReadsSeeksAndWritesAsSpecified) {
    vst3::Ref<vst3::MemoryStream> s(new vst3::MemoryStream("0123456789"));
    std::int64_t pos = 0;
    ASSERT_EQ(s->seek(8, 0, &pos), vst3::kResultOk);
    char buffer[5] = {};
    std::int32_t got = 0;
    // A short read still succeeds: from position 8 of 10 only two bytes remain, so callers must go
    // by the returned count.
    EXPECT_EQ(s->read(buffer, 5, &got), vst3::kResultOk);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    // Seeking past the end is allowed and the next write fills the gap with zeros: 10 + 10 + 1 =
    // 21 bytes.
    ASSERT_EQ(s->seek(20, 0, &pos), vst3::kResultOk);
    char one = 'x';
    EXPECT_EQ(s->write(&one, 1, nullptr), vst3::kResultOk);
    EXPECT_EQ(s->bytes(), std::string("0123456789") + std::string(10, '\0') + "x");
    EXPECT_EQ(s->seek(-1, 0, &pos), vst3::kInvalidArgument);
    EXPECT_EQ(s->seek(0, 7, &pos), vst3::kInvalidArgument);
    // The limit itself is a valid position, but a byte written there would exceed it; the refused
    // write changes neither the contents nor the position.
    ASSERT_EQ(s->seek(vst3::MemoryStream::kMaxBytes, 0, &pos), vst3::kResultOk);
    EXPECT_EQ(s->write(&one, 1, nullptr), vst3::kOutOfMemory);
    EXPECT_EQ(s->bytes().size(), 21u);
    EXPECT_EQ(s->tell(&pos), vst3::kResultOk);
    EXPECT_EQ(pos, vst3::MemoryStream::kMaxBytes);
}

TEST(HostObjects, AttributeListKeepsOneValuePerId) {
    vst3::Ref<vst3::AttributeList> list(new vst3::AttributeList);
    list->setInt("gain", 5);
    list->setFloat("gain", 0.5);
    std::int64_t i = 0;
    double f = 0;
    // Setting the same id with another type replaces the value, so the integer is gone.
    EXPECT_EQ(list->getInt("gain", &i), vst3::kResultFalse);
    EXPECT_EQ(list->getFloat("gain", &f), vst3::kResultOk);
    EXPECT_EQ(f, 0.5);
    std::u16string twenty(20, u'a');
    list->setString("s", twenty.c_str());
    char16_t out[5];
    // The size is in bytes, not characters: 10 bytes hold four UTF-16 units and the terminator.
    // One byte cannot hold even the terminator.
    EXPECT_EQ(list->getString("s", out, 10), vst3::kResultOk);
    EXPECT_EQ(std::u16string(out), u"aaaa");
    EXPECT_EQ(list->getString("s", out, 1), vst3::kInvalidArgument);
    EXPECT_EQ(list->setBinary("b", nullptr, 0), vst3::kResultOk);
    const void* data = nullptr;
    // Starts non-zero so that the 0 below proves the call wrote it.
    std::uint32_t size = 7;
    EXPECT_EQ(list->getBinary("b", &data, &size), vst3::kResultOk);
    EXPECT_EQ(size, 0u);
}

TEST(HostObjects, AppMakesMessagesAndListsOnly) {
    vst3::Ref<vst3::HostApp> app(new vst3::HostApp);
    // Starts non-null to show that a refused request clears the pointer.
    void* obj = reinterpret_cast<void*>(1);
    char cid[16], iid[16];
    std::memcpy(cid, vst3::kMessageIid.bytes, 16);
    std::memcpy(iid, vst3::kAttributeListIid.bytes, 16);
    EXPECT_EQ(app->createInstance(cid, iid, &obj), vst3::kResultFalse);
    EXPECT_EQ(obj, nullptr);
    std::memcpy(iid, vst3::kMessageIid.bytes, 16);
    ASSERT_EQ(app->createInstance(cid, iid, &obj), vst3::kResultOk);
    auto* message = static_cast<vst3::IMessage*>(obj);
    EXPECT_STREQ(message->getMessageID(), "");
    message->setMessageID(nullptr);
    EXPECT_STREQ(message->getMessageID(), "");
    // The raw pointer owns the reference createInstance handed out, so it is released by hand. obj
    // keeps the stale address until the next call clears it.
    message->release();
    EXPECT_EQ(app->queryInterface(vst3::kBStreamIid.bytes, &obj), vst3::kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

TEST(HostObjects, HandlerKeepsOneEditPerParameterInFirstEditOrder) {
    vst3::Ref<vst3::ComponentHandler> handler(new vst3::ComponentHandler);
    handler->performEdit(5, 0.2);
    handler->performEdit(5, 0.7);
    handler->performEdit(3, 0.1);
    // The second edit of 5 overwrites 0.2 with 0.7 but keeps its place ahead of 3.
    EXPECT_EQ(handler->take_edits(), (std::vector<vst3::ComponentHandler::Edit>{{5, 0.7}, {3, 0.1}}));
    EXPECT_TRUE(handler->take_changed());
    // Taking the flag also resets it.
    EXPECT_FALSE(handler->take_changed());
    vst3::Ref<vst3::ParamChanges> changes(new vst3::ParamChanges);
    const vst3::ParamID id = 7;
    std::int32_t index = -1;
    ASSERT_NE(changes->addParameterData(&id, &index), nullptr);
    // Adding an id again returns its existing queue, so index 1 stays out of range.
    EXPECT_EQ(changes->addParameterData(&id, &index), changes->getParameterData(0));
    EXPECT_EQ(changes->getParameterData(-1), nullptr);
    EXPECT_EQ(changes->getParameterData(1), nullptr);
}

}  // namespace
