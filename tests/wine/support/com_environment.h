// COM for a Wine test program: gtest runs every test on the main thread, so
// that thread joins a single-threaded apartment once and the process's COM
// security is set once, as the program's entry does.
//
// In a test file, at namespace scope:
//   const auto* const com_env = ::testing::AddGlobalTestEnvironment(new kolvari::winetest::ComEnvironment);
#pragma once

#include <objbase.h>

#include <gtest/gtest.h>

#include "scan/win/wide.h"
#include "scan/win/wmi_client.h"

namespace kolvari::winetest {

class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(SUCCEEDED(hr)) << "CoInitializeEx: " << win::hresult_message(hr);
        initialised_ = true;
        win::init_com_security();
    }
    void TearDown() override {
        if (initialised_) ::CoUninitialize();
        initialised_ = false;
    }

private:
    bool initialised_ = false;
};

}  // namespace kolvari::winetest
