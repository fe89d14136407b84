/*
 * Tests CommandLine, which turns the program's arguments into a port, a key, allowed origins, a
 * stall timeout and a stage limit. Each refused value leaves a problem text. The port is read only
 * from a `port=` inside the first argument, while `--` options count in any argument and must
 * start it. For repeated options the last valid value is kept, and the problem text reflects the
 * last occurrence.
 */
#include "shell/app/CommandLine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The default port that parse passes in, expected back whenever no usable port is given.
constexpr int kDefaultPort = 9100;

// Prepends a program name as argv[0]. The pointers point into `arguments`, which lives until parse
// returns.
CommandLine parse(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "quorel");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    return CommandLine(static_cast<int>(argv.size()), argv.data(), kDefaultPort);
}

TEST(CommandLine, PortFromFirstArgument)
{
    struct Case {
        std::vector<std::string> arguments;
        int port;
        bool problem;
    } cases[] = {
        {{}, kDefaultPort, false},
        {{"port=9200"}, 9200, false},
        {{"xyz port=9101 abc"}, 9101, false},
        {{"port=9101 port=9102"}, 9101, false},
        {{"-x"}, kDefaultPort, false},
        {{"port="}, kDefaultPort, false},
        {{"port=65535"}, 65535, false},
        {{"port=0"}, kDefaultPort, true},
        {{"port=70000"}, kDefaultPort, true},
        {{"port=99999999999999999999"}, kDefaultPort, true},
        {{"-x", "port=9200"}, kDefaultPort, false},
    };
    // Port 0, 70000 and a 20-digit value fall back to the default with a problem. A missing or
    // empty value falls back silently, and 65535 is accepted. A second port= in the same argument
    // is ignored, and a port= in the second argument is not read.
    for (const Case& c : cases) {
        const CommandLine commandLine = parse(c.arguments);
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(commandLine.port(), c.port) << label;
        EXPECT_EQ(commandLine.portProblem().empty(), !c.problem) << label;
        // hasArgument tells whether anything followed the program name.
        EXPECT_EQ(commandLine.hasArgument(), !c.arguments.empty()) << label;
    }
}

TEST(CommandLine, PortProblemNamesTheValueAndTheDefault)
{
    const std::string problem = parse({"port=70000"}).portProblem();
    // The problem text names both the refused value and the default used instead.
    EXPECT_NE(problem.find("70000"), std::string::npos) << problem;
    EXPECT_NE(problem.find("9100"), std::string::npos) << problem;
}

TEST(CommandLine, KeyOption)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> key;
    } cases[] = {
        {{"port=9200"}, std::nullopt},
        {{"port=9200", "--key=ABCDEFGHIJKLMNOP"}, "ABCDEFGHIJKLMNOP"},
        {{"--key=with blank", "port=9200"}, "with blank"},
        {{"--key=first", "--key=second"}, "second"},
        {{"--key="}, std::nullopt},
        {{"x--key=notAnOption"}, std::nullopt},
    };
    // An empty key counts as none, the last key wins, a value may hold blanks, and --key= inside a
    // word is not an option.
    for (const Case& c : cases) EXPECT_EQ(parse(c.arguments).key(), c.key) << c.arguments[0];
}

TEST(CommandLine, MaskedArgumentHidesKeyValues)
{
    struct Case {
        std::string argument;
        std::string masked;
    } cases[] = {
        {"port=9200", "port=9200"},
        {"--key=SECRETSECRET1234", "--key=***"},
        {"--key=with blank port=1", "--key=***"},
        {"port=9200 --key=SECRET tail", "port=9200 --key=*** tail"},
        {"a --key=S1 b --key=S2", "a --key=*** b --key=***"},
    };
    // The expected outputs fix how much text after each --key= is hidden, including every
    // occurrence in one argument.
    for (const Case& c : cases) EXPECT_EQ(parse({c.argument}).maskedArgument(), c.masked) << c.argument;
}

TEST(CommandLine, AllowedOriginsRepeatableAndCommaSeparated)
{
    // Values split on commas with the blanks around them trimmed. Empty items and an empty option
    // are dropped, and repeats are appended in order.
    const CommandLine commandLine = parse({"port=9200", "--allow-origin=https://a.example",
                                           "--allow-origin=http://b.example:8080, https://c.example,,",
                                           "--allow-origin="});
    const std::vector<std::string> expected = {"https://a.example", "http://b.example:8080",
                                               "https://c.example"};
    EXPECT_EQ(commandLine.allowedOrigins(), expected);
    EXPECT_TRUE(parse({"port=9200"}).allowedOrigins().empty());
}

TEST(CommandLine, StallSecondsInRangeOnly)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<int> seconds;
        bool problem;
    } cases[] = {
        {{"port=9200"}, std::nullopt, false},
        {{"port=9200", "--stall-seconds=3"}, 3, false},
        {{"--stall-seconds=86400"}, 86400, false},
        {{"--stall-seconds=5", "--stall-seconds=7"}, 7, false},
        {{"--stall-seconds=5", "--stall-seconds=0"}, 5, true},
        {{"--stall-seconds=86401"}, std::nullopt, true},
        {{"--stall-seconds=99999999999"}, std::nullopt, true},
        {{"--stall-seconds=-3"}, std::nullopt, true},
        {{"--stall-seconds=3s"}, std::nullopt, true},
        {{"--stall-seconds="}, std::nullopt, true},
    };
    // Accepted values run from 1 to 86400. Zero, negatives, trailing text, an empty value and
    // overflow are refused, and a refused later value keeps the earlier valid one but still
    // reports a problem.
    for (const Case& c : cases) {
        const CommandLine commandLine = parse(c.arguments);
        EXPECT_EQ(commandLine.stallSeconds(), c.seconds) << c.arguments.back();
        EXPECT_EQ(commandLine.stallProblem().empty(), !c.problem) << c.arguments.back();
    }
}

TEST(CommandLine, MaxStagesOption)
{
    struct Case {
        std::vector<std::string> arguments;
        int stages;
        bool problem;
    } cases[] = {
        {{"port=9200"}, 8, false},
        {{"port=9200", "--max-stages=2"}, 2, false},
        {{"--max-stages=1"}, 1, false},
        {{"--max-stages=2147483647"}, 2147483647, false},
        {{"--max-stages=0"}, 8, true},
        {{"--max-stages=-3"}, 8, true},
        {{"--max-stages=2x"}, 8, true},
        {{"--max-stages="}, 8, true},
        {{"--max-stages=2147483648"}, 8, true},
        {{"--max-stages=99999999999999999999"}, 8, true},
        {{"--max-stages=3", "--max-stages=nine"}, 3, true},
        {{"--max-stages=nine", "--max-stages=3"}, 3, false},
        {{"x--max-stages=3"}, 8, false},
    };
    // Without the option the limit is 8. Values from 1 to 2147483647 are accepted, and one more
    // already overflows. A later valid value clears an earlier problem, but not the reverse.
    for (const Case& c : cases) {
        const CommandLine commandLine = parse(c.arguments);
        const std::string label = c.arguments.back();
        EXPECT_EQ(commandLine.maxStages(), c.stages) << label;
        EXPECT_EQ(commandLine.maxStagesProblem().empty(), !c.problem) << label;
    }
    // The problem text quotes the whole refused option and names the default 8.
    const std::string problem = parse({"--max-stages=0"}).maxStagesProblem();
    EXPECT_NE(problem.find("--max-stages=0"), std::string::npos) << problem;
    EXPECT_NE(problem.find("8"), std::string::npos) << problem;
}

}  // namespace
