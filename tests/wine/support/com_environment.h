// COM for a Wine test program: gtest runs every test on the main thread, so
// that thread joins a single-threaded apartment once and the process's COM
// security is set once, as the program's entry does.
//
// In a test file, at namespace scope:
//   const auto* const com_env = ::testing::AddGlobalTestEnvironment(new kolvari::winetest::ComEnvironment);
#pragma once

#include <objbase.h>

#include <gtest/gtest.h>

#include <memory>

#include "win/raii.h"
#include "win/wmi_client.h"

namespace kolvari::winetest {

class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_NO_THROW(apartment_ = std::make_unique<win::ComApartment>(win::ComApartment::enter()));
        win::init_com_security();
    }
    void TearDown() override { apartment_.reset(); }

private:
    std::unique_ptr<win::ComApartment> apartment_;
};

}  // namespace kolvari::winetest
