// Turns the picture sources of this folder into res/pictures.cpp, or, with --check, tells
// whether that file still matches them.
//
//   make_pictures <source folder> <output file>
//   make_pictures --check <source folder> <output file>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "picture_source.h"

int main(int argc, char** argv)
{
    const bool check = argc == 4 && std::string(argv[1]) == "--check";
    if (argc != (check ? 4 : 3)) {
        std::fprintf(stderr, "usage: make_pictures [--check] <source folder> <output file>\n");
        return 2;
    }
    const std::string folder = argv[check ? 2 : 1];
    const std::string output = argv[check ? 3 : 2];
    try {
        const std::string text = pictures::generate_cpp(pictures::read_pictures(folder));
        if (check) {
            std::ifstream in(output, std::ios::binary);
            const std::string current{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (current != text) {
                std::fprintf(stderr, "%s does not match the sources in %s: run make_pictures\n",
                             output.c_str(), folder.c_str());
                return 1;
            }
            return 0;
        }
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot be written\n", output.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_pictures: %s\n", e.what());
        return 1;
    }
    return 0;
}
