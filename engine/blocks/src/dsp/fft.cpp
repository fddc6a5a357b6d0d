/*
 * Hides kissfft behind the private Plans struct and instantiates the wrapper for float and double,
 * handing each transform to the plan built for its direction.
 */
#include "dsp/fft.h"

#include <kissfft/kissfft.hh>

namespace dsp {

template <typename T>
struct Fft<T>::Plans {
    explicit Plans(std::size_t n) : fwd(n, false), inv(n, true) {}
    kissfft<T> fwd;
    kissfft<T> inv;
};

template <typename T>
Fft<T>::Fft(std::size_t n) : n_(n), plans_(std::make_unique<Plans>(n)) {}

// Defaulted here because unique_ptr needs the complete Plans type to delete it.
template <typename T>
Fft<T>::~Fft() = default;
template <typename T>
Fft<T>::Fft(Fft&&) noexcept = default;
template <typename T>
Fft<T>& Fft<T>::operator=(Fft&&) noexcept = default;

template <typename T>
void Fft<T>::forward(const Complex* in, Complex* out) const noexcept {
    plans_->fwd.transform(in, out);
}

template <typename T>
void Fft<T>::inverse(const Complex* in, Complex* out) const noexcept {
    plans_->inv.transform(in, out);
}

template class Fft<float>;
template class Fft<double>;

}  // namespace dsp
