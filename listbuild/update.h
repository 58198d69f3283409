// ListBuild --update: the weekly update of every network of the configuration file, each
// network's newest full list brought forward by the differences on hand and compiled with its
// point lists into its own database, in a child process of its own.
#pragma once

#include <string>
#include <vector>

#include "common/database_facts.h"
#include "listbuild/listbuild.h"

// The longest first line compared; a nodelist's header is far shorter.
constexpr int UPDATE_HEAD_SIZE = 1024;

// What a network's update takes: its newest full list and the differences that bring it
// forward, in the order they apply; head is the first line of the list the last one makes
// (of the full list when there is none), which tells whether the database is up to date.
struct UpdatePlan {
    std::string list;
    std::vector<std::string> differences;
    std::string head;
};

// Whether the command line asks for --update (before any "--").
bool update_requested(int argc, char** argv);
// The whole --update run; returns the exit status.
int update_run(int argc, char** argv);

// The plan for a network whose full lists are named by nodelist (a base name, or a file) and
// whose differences by nodediff (a base name, or a file; empty for none). A difference applies where its
// first line is the list's, and each one brings the header's date forward. False with reason
// when there is no list to take.
bool update_plan(const std::string& nodelist, const std::string& nodediff, UpdatePlan* plan,
                 std::string* reason);
// Whether the database's facts name the list the plan ends at: the same header (date, day
// number and CRC), or for a list without one the same name, size and modification time.
bool update_is_current(const UpdatePlan& plan, const DatabaseFacts& facts);
// The source fact of the list at path, as Nodes.Inf keeps it. False when it cannot be read.
bool update_source(const char* path, FactsSource* source);

// The run of ListBuild over the command line, with preset's domain and source (when preset is
// not null) kept in Nodes.Inf.
int listbuild_build(int argc, char** argv, const CompilerSettings* preset);
