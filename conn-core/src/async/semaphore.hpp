#pragma once
// Counting semaphore for tasks: a permit is taken without blocking a thread and given back when
// its `Permit` is dropped. Any thread.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "async/wait_set.hpp"

namespace tarvo::conn::async {

class CountingSemaphore : public std::enable_shared_from_this<CountingSemaphore> {
public:
    // One taken permit; dropping (or `release`) gives it back.
    class Permit {
    public:
        Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release();

    private:
        friend class CountingSemaphore;
        explicit Permit(std::shared_ptr<CountingSemaphore> owner) : owner_(std::move(owner)) {}
        std::shared_ptr<CountingSemaphore> owner_;
    };

    static std::shared_ptr<CountingSemaphore> create(std::size_t permits);

    std::optional<Permit> try_acquire();
    // Completes when a permit is free; takes nothing.
    boost::asio::awaitable<void> available();
    // Waits for a permit and takes it.
    boost::asio::awaitable<Permit> acquire();
    std::size_t available_permits() const;

private:
    explicit CountingSemaphore(std::size_t permits) : free_(permits) {}
    void give_back();

    std::shared_ptr<WaitSet> waits_ = std::make_shared<WaitSet>();
    std::size_t free_;
};

}  // namespace tarvo::conn::async
