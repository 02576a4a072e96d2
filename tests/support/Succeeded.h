#pragma once
// A system layer's result as a test assertion, so that a failure shows its words.
#include "platform/system/Result.h"

#include <gtest/gtest.h>

template <typename T>
testing::AssertionResult Succeeded(const Result<T>& result)
{
    if (result)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "failed (" << result.Error().code << "): " << result.Error().words;
}

// Its words when it failed, empty when it did not.
template <typename T>
std::string FailureWords(const Result<T>& result)
{
    return result ? std::string() : result.Error().words;
}
