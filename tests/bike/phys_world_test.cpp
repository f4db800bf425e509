#include <gtest/gtest.h>

#include <ode/ode.h>

#include <string>

#include "bike/phys_world.h"
#include "frontend/game.h"
#include "support/test_support.h"

// The physics library's own text reaches the log and standard error, named
// as the library's, once start-up has installed its handlers.
class LibraryText : public testing::Test {
protected:
    void TearDown() override
    {
        dSetMessageHandler(nullptr);
        dSetErrorHandler(nullptr);
        dSetDebugHandler(nullptr);
    }
};

TEST_F(LibraryText, StartUpSendsTheLibrarysMessagesToTheLogAndStandardError)
{
    TestLog log("ode_message");
    game_install_hooks();
    testing::internal::CaptureStderr();
    dMessage(3, "LCP internal error, s <= 0 (s=%.4e)", -1.5);
    std::string err = testing::internal::GetCapturedStderr();
    const char *line = "ODE Message 3: LCP internal error, s <= 0 (s=-1.5000e+00)\n";
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    EXPECT_NE(err.find(line), std::string::npos) << err;
}

// An error or a failed internal check ends the program (the library does
// not expect its handler to return), after its line is in the log.
TEST_F(LibraryText, ErrorsAndFailedChecksAreLoggedThenEndTheProgram)
{
    struct Case {
        void (*raise)(void);
        const char *line;
    };
    const Case cases[] = {
        {[] { dError(2, "bad argument %d", 7); }, "ODE Error 2: bad argument 7"},
        {[] { dDebug(1, "assertion \"%s\" failed", "n > 0"); },
         "ODE INTERNAL ERROR 1: assertion \"n > 0\" failed"},
    };
    for (const Case &c : cases) {
        TestLog log("ode_error");
        EXPECT_DEATH(
            {
                phys_library_handlers_install();
                c.raise();
            },
            c.line);
        EXPECT_NE(log.text().find(std::string(c.line) + "\n"), std::string::npos)
            << c.line << "\n" << log.text();
    }
}
