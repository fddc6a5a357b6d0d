// Complex FFTs of a size fixed at construction, in 32-bit or 64-bit floats; a thin wrapper over kissfft.
// Depends on the standard library only.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace dsp {

// One planned transform size, both directions. Neither direction scales: a forward transform followed by an
// inverse one multiplies by the size. Planning allocates; transforms do not. A plan is immutable once built,
// so one object may serve several threads at once.
template <typename T>
class Fft {
public:
    using Complex = std::complex<T>;

    // [any thread] Plans both directions for n points (any n >= 1; powers of two are fastest).
    explicit Fft(std::size_t n);
    ~Fft();
    Fft(Fft&&) noexcept;
    Fft& operator=(Fft&&) noexcept;

    std::size_t size() const noexcept { return n_; }

    // [any thread] out = sum over t of in[t] e^(-2 pi i k t / n). in and out must not overlap.
    void forward(const Complex* in, Complex* out) const noexcept;
    // [any thread] out = sum over k of in[k] e^(+2 pi i k t / n), unscaled. in and out must not overlap.
    void inverse(const Complex* in, Complex* out) const noexcept;

private:
    struct Plans;
    std::size_t n_;
    std::unique_ptr<Plans> plans_;
};

extern template class Fft<float>;
extern template class Fft<double>;

}  // namespace dsp
