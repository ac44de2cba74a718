#pragma once
// What a history card needs to know of the window it sits in: whether audio
// is at stake (recording or processing), so that "continue recording" must be
// refused. The card finds it with dynamic_cast on its window(); a window that
// does not offer it counts as not protected.
namespace tellwise {

class ProtectedStateSource {
public:
    virtual bool is_protected_state() const = 0;

protected:
    ~ProtectedStateSource() = default;
};

}  // namespace tellwise
