// Runs every test class of this area; exits non-zero when any of them failed.
#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

QObject* makeExpertTest();
QObject* makeProgramSelectionTest();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::vector<std::unique_ptr<QObject>> tests;
    tests.emplace_back(makeExpertTest());
    tests.emplace_back(makeProgramSelectionTest());
    int failed = 0;
    for (auto& test : tests)
        failed += QTest::qExec(test.get(), argc, argv);
    return failed == 0 ? 0 : 1;
}
