// A C++ host of the engine classes: it needs their type information and a member from the library.
#include <plax/engine.hpp>

#include <cstdio>
#include <typeinfo>

int main() {
  int (plax::IClientChat::*create)() = &plax::IClientChat::CreateEngine;
  std::printf("%s %s\n", typeid(qal::VoMediaEngine).name(), create ? "linked" : "missing");
  return 0;
}
