/* Buffered output, then exit(3) from a function below main. */
#include <stdio.h>
#include <stdlib.h>

static void Leave(void) {
  printf("leaving with 3\n");
  exit(3);
}

int main(void) {
  printf("buffered before exit\n");
  Leave();
}
