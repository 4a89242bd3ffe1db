"""Ctrl-C in the middle of a long call, in a fresh interpreter."""
import subprocess
import sys
import textwrap


def seconds_to_stop(setup, call, timeout=300):
    """Runs `setup` and then `call` (Python source) in a new interpreter, sends
    it SIGINT 0.3 s into the call, and returns how long after the signal the
    call raised KeyboardInterrupt; fails if it finished first."""
    script = textwrap.dedent("""
        import os, signal, threading, time
        # A run started in the background inherits Ctrl-C ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
    """) + textwrap.dedent(setup) + textwrap.dedent(f"""
        sent = []
        def interrupt():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Timer(0.3, interrupt).start()
        try:
            {call}
            print("finished")
        except KeyboardInterrupt:
            print(f"interrupted {{time.perf_counter() - sent[0]:.3f}}")
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout).stdout
    assert out.startswith("interrupted"), out
    return float(out.split()[1])
