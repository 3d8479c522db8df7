#!/usr/bin/env python3
# The shape of the code, for docs/structure.md: the longest source files, the
# longest functions (by universal-ctags; code lines without blank and comment
# lines, and all lines) and which folder includes which, by top folder and with
# each subfolder (a platform's wing: capture/pulse, ui/x11…) a node of its own.
#   bench/code_structure.py [ROOT]   (default: the checkout it lies in)
import os,re,subprocess,sys,collections,json
root=sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
dirs=['analysis','capture','exchange','readings','tools','ui','app','testmusic']
files=[]
for d in dirs:
    for dp,_,fs in os.walk(os.path.join(root,d)):
        for f in fs:
            if f.endswith(('.cpp','.h')): files.append(os.path.join(dp,f))
rel=lambda p: os.path.relpath(p,root)
lines={rel(f):sum(1 for _ in open(f,errors='replace')) for f in files}
print('## longest files'); 
for f,n in sorted(lines.items(),key=lambda x:-x[1])[:10]: print(f'{n:5d} {f}')
out=subprocess.run(['ctags','-x','--_xformat=%N|%K|%F|%n|%e','--kinds-c++=f','--fields=+ne','--language-force=C++']+files,capture_output=True,text=True).stdout
funcs=[]
for l in out.splitlines():
    p=l.rsplit('|',4)  # the name may hold a '|' (operator|)
    if len(p)<5 or not p[-1].isdigit() or p[0].startswith('__anon'): continue
    name,kind,path,start,end=p[0],p[1],p[2],int(p[3]),int(p[4])
    src=open(path,errors='replace').read().split('\n')[start-1:end]
    code=sum(1 for x in src if x.strip() and not x.strip().startswith('//'))
    funcs.append((code,rel(path),name,start,end-start+1))
print('## longest functions (code lines, without blank and comment lines; all lines)')
for n,f,name,s,al in sorted(funcs,reverse=True)[:12]: print(f'{n:5d} {al:5d} {f}:{s} {name}')
print('## functions over 80 code lines:',sum(1 for x in funcs if x[0]>80))
g=collections.Counter()
for f in files:
    src=rel(f).split('/')[0]
    for m in re.finditer(r'#include "([a-z_]+)/',open(f,errors='replace').read()):
        if m.group(1)!=src: g[(src,m.group(1))]+=1
print('## include graph (folder -> folder: #include lines)')
for (a,b),n in sorted(g.items()): print(f'{a} -> {b}: {n}')
h=collections.Counter()
for f in files:
    src=os.path.dirname(rel(f))
    for m in re.finditer(r'#include "([a-z_0-9/]+)/[A-Za-z_0-9.]+"',open(f,errors='replace').read()):
        if m.group(1)!=src: h[(src,m.group(1))]+=1
print('## include graph by subfolder (folder -> folder: #include lines)')
for (a,b),n in sorted(h.items()): print(f'{a} -> {b}: {n}')
