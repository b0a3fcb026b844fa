// The host's container root as a consumer reaches it: the disk manager maps every text to an
// item of that path, and a consumer without a root cannot obtain it.
#include <gtest/gtest.h>

#include <string>

#include "host/documents.h"

namespace {

class Consumer final : public CSBContainerRootConsumerImpl {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

TEST(DiskManager, EveryTextNamesTheItemOfThatPath) {
    CfxComPtr<host::ContainerRoot> root = host::ContainerRoot::Create();
    Consumer consumer;
    ASSERT_EQ(consumer.OnConnect(static_cast<ISBContainerRoot*>(root.Get())), S_OK);
    CfxComPtr<ISBDiskManager> disk = consumer.ObtainDiskManager();
    ASSERT_TRUE(disk);
    for (const char* text : {"/runs/a.Granvex_par", "", "relative/x y.bin", "C:\\d\\run"}) {
        CfxComPtr<ISBDiskItem> item;
        ASSERT_EQ(disk->FindItem(CfxBSTR(text).Get(), item.Out()), S_OK) << text;
        CfxBSTR path;
        ASSERT_EQ(item->GetPath(path.Out()), S_OK);
        EXPECT_EQ(path.ToString(), text);
    }
    EXPECT_EQ(disk->FindItem(CfxBSTR("x").Get(), nullptr), E_POINTER);
}

TEST(DiskManager, AConsumerWithoutARootCannotObtainIt) {
    Consumer consumer;
    try {
        consumer.ObtainDiskManager();
        FAIL() << "no root, yet a disk manager";
    } catch (const Cfx::CfxResult& failure) {
        EXPECT_EQ(failure.Hr(), E_UNEXPECTED);
    }
}

}  // namespace
