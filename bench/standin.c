/* A stand-in for the program in bench/visitors.py: the same dialogue on
 * pipes (the prompts, the echo of each answer, about as many bytes of
 * output, written once before each wait), but no file at all. Its cavern
 * has two tunnels, a full wall and nothing ever changes; DIG finds names
 * that begin with "CAVERN " once per visit; BUILD finds no rock. The
 * driver runs it to measure its own ceiling. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static char out[8192];
static size_t out_used;
static char in[65536];
static size_t in_start, in_end;

static void say(const char *text) {
  size_t length = strlen(text);
  memcpy(out + out_used, text, length);
  out_used += length;
}

static void flush(void) {
  size_t done = 0;
  while (done < out_used) {
    ssize_t put = write(1, out + done, out_used - done);
    if (put <= 0) _exit(1);
    done += (size_t)put;
  }
  out_used = 0;
}

/* The next answer, echoed as the program echoes piped answers; the run
 * ends at the end of the input. */
static const char *ask(void) {
  static char answer[256];
  say("? ");
  flush();
  for (;;) {
    for (size_t i = in_start; i < in_end; ++i) {
      if (in[i] == '\r' || in[i] == '\n') {
        size_t length = i - in_start < sizeof answer - 1 ? i - in_start : sizeof answer - 1;
        memcpy(answer, in + in_start, length);
        answer[length] = '\0';
        in_start = i + 1;
        say(answer);
        say("\r\n");
        return answer;
      }
    }
    memmove(in, in + in_start, in_end - in_start);
    in_end -= in_start;
    in_start = 0;
    ssize_t got = read(0, in + in_end, sizeof in - in_end);
    if (got <= 0) _exit(0);
    in_end += (size_t)got;
  }
}

static void view(void) {
  say("\r\n\r\nYOU ARE NOW IN ...\r\n'CAVERN 01'\r\n\r\nWHICH WAS CREATED BY BENCH\r\n\r\n"
      "THIS IS WRITTEN ON THE WALLS:\r\n\r\n");
  for (int i = 0; i < 7; ++i) say("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG, THEN RESTS.\r\n");
}

int main(void) {
  int dug = 0;
  say("WELCOME TO ... 'THE UNDERMOOT'\r\n\r\nWOULD YOU LIKE AN INTRODUCTION (YES OR NO)");
  ask();
  view();
  for (;;) {
    say("\r\nWHAT WOULD YOU LIKE TO DO NEXT");
    const char *command = ask();
    if (strcmp(command, "WRITE") == 0) {
      say("WRITE A LINE AT A TIME ... WHEN YOU'RE FINISHED,\r\nTYPE THE WORD  END  .\r\n\r\n");
      for (int i = 0; i < 7; ++i) {
        int end = strcmp(ask(), "END") == 0;
        say("\r\n");
        if (end) break;
      }
    } else if (strcmp(command, "MOVE") == 0) {
      say("TUNNELS LEAD TO:\r\n 1   'CAVERN 02'\r\n 2   'CAVERN 50'\r\n\r\nWHICH NUMBER");
      ask();
      view();
    } else if (strcmp(command, "BUILD") == 0) {
      say("THERE'S NO ROCK LEFT IN 'THE UNDERMOOT' TO BUILD\r\nNEW CAVERNS.\r\n");
    } else if (strcmp(command, "DIG") == 0 && dug) {
      say("ONLY ONE 'DIG' PER VISIT\r\n");
    } else if (strcmp(command, "DIG") == 0) {
      say("THE MINERS ARE STANDING BY FOR DRILLING ...\r\n"
          "WHAT IS THE NAME OF THE CAVERN YOU WANT THEM TO DIG TO?\r\n");
      if (strncmp(ask(), "CAVERN ", 7) == 0) {
        dug = 1;
        say("OK - I JUST GAVE THE MINERS THE GO-AHEAD SIGNAL.\r\nSTAND CLEAR FOR FALLING ROCKS!!!!!!\r\n"
            "\r\n   RUMBLE   RUMBLE   RUMBLE\r\n\r\n         ALL CLEAR\r\n");
      } else {
        say("HMMM ... CAN'T FIND THAT NAME ON MY LIST\r\nMAYBE YOU LEFT OUT SOME SPACES OR MISSED A LETTER -\r\n"
            "I NEED TO HAVE THE NAME EXACTLY AS ITS TYPED OUT\r\n");
      }
    } else if (strcmp(command, "OUT") == 0) {
      say("\r\nTHANKS FOR VISITING 'THE UNDERMOOT' WITH ME\r\n\r\n"
          "BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!\r\n\r\n");
      flush();
      return 0;
    } else {
      say("I'M SORRY, BUT THE ONLY WORDS I RECOGNIZE ARE\r\n  WRITE, MOVE, BUILD, DIG, OUT\r\n");
    }
  }
}
