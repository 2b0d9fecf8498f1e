/*
 * Gives application tests a private home. ScopedEnvironment records each environment variable's
 * first value before it changes it, and puts every recorded value back when it is destroyed.
 * ThrowAwayHome is a gtest fixture: it makes a temporary folder for each test, points HOME and
 * XDG_CONFIG_HOME into it through its own ScopedEnvironment, and deletes the folder afterwards.
 */
#pragma once

// Shared by the application tests: a throw-away folder that stands in for the
// user's home and XDG folders while a test runs.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace speaker::test
{
class ScopedEnvironment
{
public:
    // Restores in map key order; a variable that was undefined before the first set is removed
    // again, not set to empty.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved)
        {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void set(const std::string& name, const std::optional<std::string>& value)
    {
        // Only the first set of a name records the old value, so setting one name twice still
        // restores what was there before either call.
        if (saved.find(name) == saved.end())
        {
            const char* old = std::getenv(name.c_str());
            // nullopt marks a variable that was not defined, which keeps it apart from one defined
            // as empty.
            saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

// HOME and XDG_CONFIG_HOME inside a fresh temporary folder.
class ThrowAwayHome : public ::testing::Test
{
protected:
    // Makes the test thread JUCE's message thread once per suite, before any of its tests run.
    static void SetUpTestSuite() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }

    void SetUp() override
    {
        // createTempFile only picks an unused name, and the directory is made on the next line;
        // home and config both sit under it, so one recursive delete clears both.
        root = juce::File::createTempFile("corvana-home");
        ASSERT_TRUE(root.createDirectory());
        home = root.getChildFile("home");
        ASSERT_TRUE(home.createDirectory());
        env.set("HOME", home.getFullPathName().toStdString());
        // The config folder is only named here, not created.
        env.set("XDG_CONFIG_HOME", root.getChildFile("config").getFullPathName().toStdString());
    }

    // Deletes the files only; the variables are put back later, when env is destroyed with the
    // fixture.
    void TearDown() override { root.deleteRecursively(); }

    juce::File root;
    juce::File home;
    ScopedEnvironment env;
};
} // namespace speaker::test
