// Transforms of model quantities: the translation test in both its forms, and tensors carried
// into a transformed frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "datamodel/geometry.h"
#include "datamodel/random.h"

namespace {

xxTransformMatrix RotationAboutZ(double angle, std::array<double, 3> shift = {0, 0, 0}) {
    const double c = std::cos(angle), s = std::sin(angle);
    return xxTransformMatrix({c, -s, 0, s, c, 0, 0, 0, 1}, shift);
}

// Only a tolerance or a flag are arguments; an integer or a float is a mistake the compiler stops.
template <class T>
concept TranslationTestTakes = requires(const xxTransformMatrix& m, T argument) { m.IsTranslation(argument); };
static_assert(TranslationTestTakes<bool> && TranslationTestTakes<double>);
static_assert(!TranslationTestTakes<int> && !TranslationTestTakes<float> && !TranslationTestTakes<long>);

TEST(TransformMatrix, TheFlagFormOfTheTranslationTestIsNoToleranceOfOne) {
    struct Case {
        const char* name;
        xxTransformMatrix m;
        bool withTolerance;  // IsTranslation(true)
        bool exact;          // IsTranslation(false)
    } cases[] = {
        {"identity", {}, true, true},
        {"pure shift", xxTransformMatrix({1, 0, 0, 0, 1, 0, 0, 0, 1}, {5, -2, 0.5}), true, true},
        {"30 degrees", RotationAboutZ(std::numbers::pi / 6), false, false},
        {"a small turn of 0.5 (within 1.0 of the identity everywhere)", RotationAboutZ(0.5), false, false},
        {"mirror", xxTransformMatrix({-1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}), false, false},
        {"rounding noise", xxTransformMatrix({1 + 1e-12, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.m.IsTranslation(true), c.withTolerance);
        EXPECT_EQ(c.m.IsTranslation(false), c.exact);
        EXPECT_EQ(c.m.IsTranslation(), c.withTolerance);
    }
    // The tolerance form is still there for callers who mean one.
    EXPECT_TRUE(RotationAboutZ(0.5).IsTranslation(1.0));
}

void ExpectNear(const xxMatrix3x3& actual, const xxMatrix3x3& expected) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(actual(i, j), expected(i, j), 1e-12) << "(" << i << "," << j << ")";
}

TEST(TransformMatrix, TensorsTurnWithTheRotationAndIgnoreTheShift) {
    const xxMatrix3x3 diagonal({1, 0, 0, 0, 2, 0, 0, 0, 3});
    // A quarter turn about z exchanges the x and y axes.
    ExpectNear(RotationAboutZ(std::numbers::pi / 2).TransformCartesianTensor(diagonal),
               xxMatrix3x3({2, 0, 0, 0, 1, 0, 0, 0, 3}));

    // R T R^T, checked against the product written out, for a general rotation, tensor, shift
    // and origin.
    const xxTransformMatrix r = RotationAboutZ(0.3, {4, 5, 6}) * xxTransformMatrix({1, 0, 0, 0, 0.6, -0.8, 0, 0.8, 0.6}, {0, 0, 0});
    const xxMatrix3x3 t({1, 0.5, -0.25, 0.5, 2, 0.125, -0.25, 0.125, 3});
    xxMatrix3x3 expected;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) expected(i, j) += r.R(i, k) * t(k, l) * r.R(j, l);
    ExpectNear(r.TransformCartesianTensor(t, {7, 8, 9}), expected);
    ExpectNear(r.TransformCartesianTensor(t), expected);

    // The identity leaves a tensor as it is, a mirror keeps a symmetric tensor symmetric.
    EXPECT_EQ(xxTransformMatrix().TransformCartesianTensor(t), t);
    const xxMatrix3x3 mirrored = xxTransformMatrix({-1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}).TransformCartesianTensor(t);
    ExpectNear(mirrored, xxMatrix3x3({1, -0.5, 0.25, -0.5, 2, 0.125, 0.25, 0.125, 3}));
}

TEST(Point, NormalisedAndCompare) {
    struct Case {
        xxPoint3d point, normalised;
    } cases[] = {
        {{3, 0, 4}, {0.6, 0, 0.8}},
        {{0, -2, 0}, {0, -1, 0}},
        {{0, 0, 0}, {0, 0, 0}},  // no direction: stays zero, not NaN
    };
    for (const Case& c : cases) EXPECT_TRUE(c.point.Normalised().Compare(c.normalised, 1e-15));
    const xxPoint3d a{1, 2, 3};
    EXPECT_TRUE(a.Compare({1.0001, 1.9999, 3}, 1e-4 + 1e-12));
    EXPECT_FALSE(a.Compare({1, 2, 3.001}, 1e-4));  // every coordinate counts
    EXPECT_FALSE(a.Compare({1, 2, std::nan("")}, 1e-4));
}

// The sequence maps the engine's top 53 bits to [0, 1), the same on every machine, and one
// process seed gives every new sequence the same numbers.
class RandomSequence : public ::testing::Test {
protected:
    void TearDown() override { xxUniformRandomSequence::SetProcessSeed(std::nullopt); }
};

TEST_F(RandomSequence, ASeedGivesTheEnginesTop53BitsEveryTime) {
    xxUniformRandomSequence::SetProcessSeed(5489);
    xxUniformRandomSequence first(0.0, 1.0), second(0.0, 1.0);
    std::mt19937_64 engine(5489);
    for (int n = 0; n < 1000; ++n) {
        const double expected = double(engine() >> 11) / 9007199254740992.0;
        const double value = first.Next();
        ASSERT_EQ(value, expected);
        ASSERT_EQ(second.Next(), value);
        ASSERT_TRUE(value >= 0.0 && value < 1.0);
    }
    // The first draw of the engine's standard seed, as the standard fixes it.
    xxUniformRandomSequence again(0.0, 1.0);
    EXPECT_EQ(again.Next(), double(14514284786278117030ULL >> 11) / 9007199254740992.0);

    xxUniformRandomSequence shifted(2.0, 4.0);
    EXPECT_EQ(shifted.Next(), 2.0 + 2.0 * (double(14514284786278117030ULL >> 11) / 9007199254740992.0));

    xxUniformRandomSequence forPoint(0.0, 1.0), forCoordinates(0.0, 1.0);
    const xxPoint3d p = xxPoint3d::Random(forPoint);
    EXPECT_EQ(p.x, forCoordinates.Next());
    EXPECT_EQ(p.y, forCoordinates.Next());
    EXPECT_EQ(p.z, forCoordinates.Next());
}

TEST_F(RandomSequence, WithoutASeedSequencesDiffer) {
    xxUniformRandomSequence::SetProcessSeed(std::nullopt);
    xxUniformRandomSequence a(0.0, 1.0), b(0.0, 1.0);
    std::vector<double> first, second;
    for (int n = 0; n < 4; ++n) first.push_back(a.Next()), second.push_back(b.Next());
    EXPECT_NE(first, second);
}

}  // namespace
