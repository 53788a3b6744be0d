#include "brain_store/fast_path/byte_blocks.hpp"

#include <bit>
#include <cstdint>

namespace brain_store {
namespace {

/// One bit per byte of a 64-byte block, for each kind of byte a number list holds.
struct Kinds {
    std::uint64_t digit = 0, comma = 0, minus = 0, dot = 0, zero = 0;
};

inline Kinds classify(const char* p) noexcept {
    Kinds k;
    for (int i = 0; i < 4; ++i) {
        const Bytes v = load_bytes(p + 16 * i);
        const int shift = 16 * i;
        k.digit |= bits_of(static_cast<Bytes>(v - '0') < 10) << shift;
        k.comma |= bits_of(v == ',') << shift;
        k.minus |= bits_of(v == '-') << shift;
        k.dot |= bits_of(v == '.') << shift;
        k.zero |= bits_of(v == '0') << shift;
    }
    return k;
}

/// `a + b + carry_in`; returns the carry out of the top bit.
inline std::uint64_t add_with_carry(std::uint64_t a, std::uint64_t b, std::uint64_t carry_in, std::uint64_t& sum) noexcept {
    std::uint64_t partial = 0;
    const bool first = __builtin_add_overflow(a, b, &partial);
    const bool second = __builtin_add_overflow(partial, carry_in, &sum);
    return static_cast<std::uint64_t>(first || second);
}

}  // namespace

const char* skip_number_list(const char* p, const char* end) noexcept {
    // The grammar of "number (',' number)*" for numbers without exponents, checked as rules
    // about which kind of byte may follow which, over whole blocks. A run of digits that
    // follows a '.' is a fraction; a '.' may only follow a digit that is not in a fraction,
    // which allows one per number. Fraction digits are found by adding 1 at the first digit of
    // each fraction: the carry runs through the run and clears it. Blocks holding anything
    // else ('e', '+', ']', white space) are left to the byte-by-byte reader: a number with an
    // exponent may be too large for a double, which only its value tells.
    //
    // `last_*` hold the kinds of the byte before the block (bit 0 when set); the byte before
    // the first block is the '[' or ',' in front of `p`, which counts as a comma.
    std::uint64_t last_digit = 0, last_comma = 1, last_dot = 0, last_fraction = 0, last_leading_zero = 0;
    std::uint64_t fraction_carry = 0;
    const char* vouched = p;
    while (end - p >= 64) {
        const Kinds k = classify(p);
        if ((k.digit | k.comma | k.minus | k.dot) != ~std::uint64_t{0}) break;
        // A run of 64 digits or more may be an integer too large for a double, which only the
        // byte reader judges: runs vouched for here stay under 128 digits, far below that.
        if (k.digit == ~std::uint64_t{0}) break;
        // Bit i set when byte i-1 is of that kind.
        const auto after = [](std::uint64_t kind, std::uint64_t last) { return (kind << 1) | last; };
        const std::uint64_t after_digit = after(k.digit, last_digit), after_comma = after(k.comma, last_comma);
        const std::uint64_t after_dot = after(k.dot, last_dot);
        const std::uint64_t run_start = k.digit & ~after_digit;
        std::uint64_t sum = 0;
        const std::uint64_t carry = add_with_carry(k.digit, run_start & after_dot, fraction_carry, sum);
        const std::uint64_t fraction = k.digit & ~sum;
        const std::uint64_t leading_zero = run_start & ~after_dot & k.zero;
        // Enough to pin the grammar down: a '-' can only start a number, and neither a '.' nor
        // a ',' may follow anything but a digit, so whatever follows ',' or '-' is a digit.
        const std::uint64_t bad = (k.minus & ~after_comma)                                      // '-' only first
                                  | (k.dot & ~(after_digit & ~after(fraction, last_fraction)))  // one '.', after digits
                                  | (k.comma & ~after_digit)                                    // ends with a digit
                                  | (after(leading_zero, last_leading_zero) & k.digit);         // no "01"
        if (bad != 0) break;

        last_digit = k.digit >> 63, last_comma = k.comma >> 63, last_dot = k.dot >> 63;
        last_fraction = fraction >> 63, last_leading_zero = leading_zero >> 63;
        fraction_carry = carry;
        if (k.comma != 0) vouched = p + (64 - std::countl_zero(k.comma));
        p += 64;
    }
    return vouched;
}

}  // namespace brain_store
