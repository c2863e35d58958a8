#include "driver/driver.hpp"
#include "driver/openmp_runtime.hpp"

#include <iostream>

int main() {
    end_by_signals_as_first_process();
    configure_openmp_runtime();

    // The streams keep their own buffers; reading std::cin still flushes
    // std::cout first, so every prompt is on the screen before a read.
    std::ios_base::sync_with_stdio(false);

    // The end of input only fails the stream; a read that fails (standard
    // input a folder, or closed) makes it bad, and throws its cause.
    std::cin.exceptions(std::ios_base::badbit);
    try {
        std::cout << "Karvex v.1.00 by Doranek"
                  << "\n\n";

        char answer = 0;
        std::cout << "Do you want to run stress test first [Y/N]?";
        flush_or_exit(std::cout);
        std::cin >> answer;
        std::cout << "\n";

        if (is_yes(answer)) {
            stress_test();
        } else if (is_no(answer)) {
            karvex_demo();
        }
    } catch (const std::ios_base::failure& failure) {
        exit_unreadable_input(failure);
    }
    // What is still buffered must reach standard output before the program
    // reports success.
    flush_or_exit(std::cout);
    return 0;
}
