// Sanitizer builds of the in-process GL tests: no leak check at exit.
// AddressSanitizer and UndefinedBehaviorSanitizer stay on. With Mesa's
// software driver and its worker threads in the process, the leak checker's
// thread-stopping tracer crashes now and then ("Tracer caught signal 11"),
// failing a test that passed; the library, game and tool tests keep the
// leak check.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
