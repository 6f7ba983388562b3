#pragma once

// Every module is built with hidden visibility; this marks what a module offers to others.
#define CV_EXPORT __attribute__((visibility("default")))
