// The file-kind matrix: small generated files of the kinds pipelines write, each with what a
// render of it must give. The matrix test renders them; the file fuzzer and the mutation
// check start from them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace trellion_test {

// One file of the matrix: made from its input and output names, the rest said by name, e.g.
// MatrixCase("mipmap.exr", "mipmap.out.exr").with_tiled_output().with_levels(6).
struct MatrixCase {
    std::string input;                 // file name; the extension gives the format
    std::string output;                // what it is rendered to
    int part = 0;                      // the part that gets the look
    std::vector<std::string> said;     // what standard error must say (parts of lines); nothing else
    int orientation = 1;               // the output's Exif orientation
    bool profile = false;              // whether the output carries the input's colour profile
    int bits = 0;                      // the output's bits per sample, when not its type's
    bool tiled = false;                // the output is tiled
    int levels = 1;                    // the output's MIP levels
    std::vector<std::string> options;  // given to the render

    MatrixCase(std::string input_name, std::string output_name)
        : input(std::move(input_name)), output(std::move(output_name))
    {
    }
    MatrixCase& with_part(int n)
    {
        part = n;
        return *this;
    }
    MatrixCase& with_said(std::vector<std::string> texts)
    {
        said = std::move(texts);
        return *this;
    }
    MatrixCase& with_orientation(int n)
    {
        orientation = n;
        return *this;
    }
    MatrixCase& with_profile()
    {
        profile = true;
        return *this;
    }
    MatrixCase& with_bits(int n)
    {
        bits = n;
        return *this;
    }
    MatrixCase& with_tiled_output()
    {
        tiled = true;
        return *this;
    }
    MatrixCase& with_levels(int n)
    {
        levels = n;
        return *this;
    }
    MatrixCase& with_options(std::vector<std::string> given)
    {
        options = std::move(given);
        return *this;
    }
};

// Writes every file of the matrix into folder (unless write is false) and returns the table.
std::vector<MatrixCase> make_matrix(const std::string& folder, bool write = true);

}  // namespace trellion_test
