#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kelvandrum {

// Names each row of a TEST_P table after its `name` member, so a failure says which row it was.
struct RowName {
    template<typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return std::string(info.param.name);
    }
};

} // namespace kelvandrum
